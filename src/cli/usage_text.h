#pragma once

#include <QString>

namespace venquil::cli {

inline constexpr const char* kVersionLine = "venquil-cli " VENQUIL_VERSION;

// The --help text of a command ("download", "search", "catalog", "token"), or of the program
// for an empty name.
QString usage_text(const QString& command);

}  // namespace venquil::cli
