/*
 * Defines the single lcLaser category object that the header only declares.
 */
#include "laserlog.h"

Q_LOGGING_CATEGORY(lcLaser, "rallyxon.laser")
