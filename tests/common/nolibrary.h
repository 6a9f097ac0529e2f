#pragma once

// A binding's library that is never there: for drawing without sending.

#include "beyondsdklibrary.h"

class NoLibrary : public BeyondSdkLibrary
{
public:
    bool Load() override { return false; }
    void Release() override {}
    int32_t Call(BeyondSdk::EntryPoint) override { return 0; }
    int32_t SendFrame(int32_t, int32_t, int32_t, const char*, int32_t, const BeyondPoint*, void*, int32_t,
                      int32_t) override
    {
        return 0;
    }
};
