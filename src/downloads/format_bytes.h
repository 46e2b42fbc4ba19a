#pragma once

#include <QString>

#include <cstdint>

namespace venquil::downloads {

// The size text of the progress display: "1.5 KB", "0.0 字节", "1024.0 PB".
QString format_bytes(std::uint64_t size);

}  // namespace venquil::downloads
