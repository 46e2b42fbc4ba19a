#pragma once

#include "downloads/batch_front.h"
#include "downloads/download_list.h"

#include <QString>

#include <optional>
#include <vector>

namespace venquil::cli {

// The line a file's end leaves on stdout: "完成<TAB>path", "已跳过<TAB>path" or
// "失败<TAB>title<TAB>reason"; nullopt for a file cancelled or paused.
std::optional<QString> final_line(const downloads::FileEnd& end);

// The terminal's progress line, like curl's and aria2c's: files done/all, bytes, percent,
// speed, time left. Rates are averaged over the last seconds of the rows given to it.
class ProgressLine {
public:
    // The line for the rows now, at most columns wide on the terminal.
    QString update(const std::vector<downloads::FileRow>& rows, int columns);

private:
    downloads::TransferRates rates_;
};

}  // namespace venquil::cli
