// The identifiers of the program's own entries in the window menu.
#pragma once

constexpr int IDM_ABOUT = 1001;
constexpr int IDM_PLAYLOOP = 1002;
constexpr int IDM_INPUTLEVEL = 1003; // "Show input level"
constexpr int IDM_INPUT = 1004;      // the "Input" list
constexpr int IDM_TRIM = 1005;       // "Trim..."
