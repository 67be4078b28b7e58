// taluvo-mci: runs command strings of the media-device layer from the command line or standard input.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

#include "mci/Engine.h"
#include "mci/audio/Audio.h"

namespace {

const char* usage =
    "Usage: taluvo-mci [COMMAND ...]\n"
    "Runs each COMMAND as one command string of the media-device layer, in order. Without COMMAND,\n"
    "reads command strings from standard input, one a line (blank lines are skipped).\n"
    "\n"
    "Replies go to standard output, one a line; failures go to standard error as\n"
    "  taluvo-mci: COMMAND: DESCRIPTION (CODE)\n"
    "and notifications print as\n"
    "  notify ALIAS successful|superseded|aborted|failure\n"
    "Every device still open is closed at the end. Exit status: 0 when every command succeeded, else 1.\n"
    "\n"
    "Example:\n"
    "  taluvo-mci 'open \"my take.wav\" alias a' 'set a time format ms' 'status a length' 'play a wait' "
    "'close a'\n"
    "\n"
    "Environment: TALUVO_AUDIO (pulse, null, file:PATH), TALUVO_CDROM, TALUVO_SOUNDFONT.\n";

// Turns a notification code into the word the usage text promises; any other code prints as
// unknown.
const char* notifyWord(int code) {
    switch (code) {
    case mci::NotifySuccessful:
        return "successful";
    case mci::NotifySuperseded:
        return "superseded";
    case mci::NotifyAborted:
        return "aborted";
    case mci::NotifyFailure:
        return "failure";
    default:
        return "unknown";
    }
}

// True for an empty line too, since find_first_not_of then returns npos.
bool blankLine(std::string_view line) {
    return line.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

// Replies, errors and notifications come from several threads; one lock keeps their lines whole and
// in the order they happened.
class Shell {
  public:
    Shell() {
        // The handler can run on another thread, so it takes the same lock as run before printing;
        // endl flushes each line at once.
        engine_.setNotifyHandler([this](const mci::Notification& n) {
            std::lock_guard lock(output_);
            std::cout << "notify " << n.alias << ' ' << notifyWord(n.code) << std::endl;
        });
    }

    // False when the command failed.
    bool run(std::string_view command) {
        // The command runs before the lock is taken, so a notification raised while it runs can
        // still print without waiting on this thread.
        mci::Reply reply = engine_.sendString(command);
        std::lock_guard lock(output_);
        if (!reply.ok()) {
            std::cerr << "taluvo-mci: " << command << ": " << reply.description << " (" << reply.code << ")"
                      << std::endl;
            return false;
        }
        if (!reply.text.empty()) std::cout << reply.text << std::endl;
        return true;
    }

    // Closes every device; notifications of the closing are printed before this returns.
    void finish() { engine_.closeAll(); }

  private:
    // Declared before engine_, so the engine, whose handler locks this mutex, is destroyed first.
    std::mutex output_;
    mci::Engine engine_;
};

} // namespace

int main(int argc, char** argv) {
    // Help is looked for among all arguments before anything runs, so -h anywhere runs no command.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg(argv[i]);
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
    }

    Shell shell;
    bool allOk = true;
    if (argc > 1) {
        for (int i = 1; i < argc; ++i)
            allOk = shell.run(argv[i]) && allOk;
    } else {
        std::string line;
        while (std::getline(std::cin, line)) {
            // Drops the carriage return of CRLF input so it does not end up in the command.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (blankLine(line)) continue;
            allOk = shell.run(line) && allOk;
        }
    }
    // Closing happens whether or not commands failed, and its notifications print before the exit
    // status is returned.
    shell.finish();
    return allOk ? 0 : 1;
}
