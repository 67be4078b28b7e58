// The font configuration warmed up on another thread while the application object starts.
//
// The window's first text makes Qt read the system's font configuration (fontconfig parses its
// files and maps its cache), which takes several milliseconds before the window can show; a bare
// window without text never pays it. Started before the application object, that work runs on a
// second core while Qt connects to the display, and Qt then finds it done. fontconfig's
// initialisation is safe to race with its other callers.
#pragma once

#include <thread>

class FontWarmUp {
  public:
    FontWarmUp();
    ~FontWarmUp(); // waits for the thread: nothing may run it while the process ends
    FontWarmUp(const FontWarmUp&) = delete;
    FontWarmUp& operator=(const FontWarmUp&) = delete;

  private:
    std::thread thread_;
};
