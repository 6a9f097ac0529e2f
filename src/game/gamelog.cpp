/*
 * Defines lcGame once, for the files that include its declaration.
 */
#include "gamelog.h"

Q_LOGGING_CATEGORY(lcGame, "rallyxon.game")
