/*
 * Makes the skin's file dialog the player window's default way to open files.
 */
#include "app/open_dialog.h"

OpenFileFn g_PlayerOpenFile = Dialog_OpenFile;
