#pragma once

namespace venquil::downloads {
class Downloader;
}

namespace venquil::app {

// The main window's close handler: ends every descendant process, then the own process, at
// once, whatever is running; no confirmation, no waiting for workers. It returns only when the
// own process could not be ended.
void on_closing();
// The same once the downloads exist: what is kept across runs (the resume entries, the
// download list's rows) is written first, so that the next run goes on from it.
void on_closing_after_saving(downloads::Downloader& downloader);

}  // namespace venquil::app
