/*
 * Points the player window's open-file hook at the real dialog function.
 */
#include "app/window/open_dialog.h"

OpenFileFn g_PlayerOpenFile = Dialog_OpenFile;
