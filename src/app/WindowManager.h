#pragma once

// Whether something maximizes the window when it asks to be maximized: a window manager, or a platform
// that does it itself. Not so on an X server without a window manager (a bare Xvfb).
bool WindowManagerMaximizes();
