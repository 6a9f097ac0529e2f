// The small program that the Authenticode tests sign.
int main()
{
    return 0;
}
