#pragma once
// The main screen and the command loop. shell_run builds the screen, runs the
// loop until Quit is confirmed and takes the screen down.
void shell_run();
