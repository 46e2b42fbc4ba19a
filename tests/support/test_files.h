#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <random>
#include <string>

namespace venquil::test {

// Bytes that no compression or pattern can fake, the same for the same seed.
inline std::string random_bytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator());
    return bytes;
}

// Random bytes that begin as a PDF file does ("%PDF-1.7\n"), as every file the service serves.
inline std::string pdf_bytes(std::size_t size, unsigned seed)
{
    std::string bytes = random_bytes(size, seed);
    const std::string header = "%PDF-1.7\n";
    bytes.replace(0, std::min(header.size(), bytes.size()), header, 0, std::min(header.size(), bytes.size()));
    return bytes;
}

inline QByteArray read_all(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// False when the file could not be written whole.
[[nodiscard]] inline bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace venquil::test
