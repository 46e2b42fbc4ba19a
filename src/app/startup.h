#pragma once

namespace venquil::core {
class Dialogs;
}
namespace venquil::downloads {
class Downloader;
}

namespace venquil::app {

// The program: the start-up sequence on the calling thread (from then on the UI thread),
// then the event loop.
int run_program(int argc, char** argv);

// After the main window has appeared: when the last run left files unfinished, asks whether to
// continue them ("继续下载", the default) or leave them paused in the list ("稍后").
void offer_to_continue(core::Dialogs& dialogs, downloads::Downloader& downloader);

}  // namespace venquil::app
