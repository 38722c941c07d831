// Headless runs of the player window, for tests that drive it without a
// person: with VELMORA_EXIT_AT_END=1 the list plays once, the window closes
// when the player has left its end, every error text goes to stderr on one
// line ("Velmora: TEXT") instead of a message box, and an item that did not
// play fails the run (the program's exit status is then 1).
#pragma once

struct PlayerApp;

bool HeadlessRun_Requested();
// Called as the window starts, before it reads its command line, and as it
// ends; nothing without the switch.
void HeadlessRun_Start(PlayerApp* app);
void HeadlessRun_End(PlayerApp* app);
// Whether the last run had an item that did not play.
bool HeadlessRun_Failed();
