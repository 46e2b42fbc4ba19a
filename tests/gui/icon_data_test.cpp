/*
 * Checks the two icons built into the program as Base64 text: that they equal the files in the
 * resources folder byte for byte, and that the decoded bytes have the expected ICO and PNG
 * structure. The tests decode through decode_icon and then read header fields at fixed offsets
 * with two small integer readers, one for each byte order.
 */
#include "gui/icon_decode.h"
#include "gui/icon_images.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdint>

namespace venquil::gui {
namespace {

std::uint32_t le(const QByteArray& data, int offset, int bytes)
{
    // Goes from the last byte down, so the most significant one is shifted in first: A8 25 00 00
    // gives 0x25A8, which is 9640. At most four bytes fit the result. The cast to unsigned keeps a
    // byte of 0x80 or more from being sign-extended over the bits above it.
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | static_cast<std::uint8_t>(data[offset + i]);
    return value;
}

std::uint32_t be32(const QByteArray& data, int offset)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<std::uint8_t>(data[offset + i]);
    return value;
}

TEST(IconDataTest, BothImagesAreOneLineOfStandardBase64MatchingTheResourceFiles)
{
    const struct {
        const char* file;
        std::string_view base64;
        qsizetype size;
    } images[] = {
        {"icon.ico", window_icon_base64(), 9662},
        {"icon.png", icon_photo_base64(), 10202},
    };
    for (const auto& image : images) {
        SCOPED_TRACE(image.file);
        EXPECT_EQ(image.base64.size() % 4, 0u);
        EXPECT_EQ(image.base64.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string_view::npos);
        const QByteArray decoded = decode_icon(image.base64);
        EXPECT_EQ(decoded.size(), image.size);

        QFile file(QStringLiteral(VENQUIL_SOURCE_DIR "/resources/") + QString::fromLatin1(image.file));
        // Without the file there is nothing to compare, so this ends the whole test, the second
        // image included.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(decoded, file.readAll()) << "run resources/make_icons.py again";
    }
}

TEST(IconDataTest, WindowIconIsOne48PixelBitmapWithItsMask)
{
    const QByteArray ico = decode_icon(window_icon_base64());
    // Fatal, because the reads below use fixed offsets that are only valid at this length.
    ASSERT_EQ(ico.size(), 9662);
    EXPECT_EQ(le(ico, 0, 2), 0u);  // reserved
    EXPECT_EQ(le(ico, 2, 2), 1u);  // an icon, not a cursor
    EXPECT_EQ(le(ico, 4, 2), 1u);  // one image
    EXPECT_EQ(le(ico, 6, 1), 48u);
    EXPECT_EQ(le(ico, 7, 1), 48u);
    EXPECT_EQ(le(ico, 10, 2), 1u);   // planes
    EXPECT_EQ(le(ico, 12, 2), 32u);  // bits per pixel
    // The image's byte count is all that follows the 6-byte header and the single 16-byte
    // directory entry, and its offset is therefore 22.
    EXPECT_EQ(le(ico, 14, 4), 9662u - 22u);
    ASSERT_EQ(le(ico, 18, 4), 22u);

    // The image is a BITMAPINFOHEADER bitmap (not a PNG), twice as high for the AND mask.
    const int bmp = 22;
    EXPECT_EQ(le(ico, bmp, 4), 40u);
    EXPECT_EQ(le(ico, bmp + 4, 4), 48u);
    EXPECT_EQ(le(ico, bmp + 8, 4), 96u);
    EXPECT_EQ(le(ico, bmp + 14, 2), 32u);
    EXPECT_EQ(le(ico, bmp + 16, 4), 0u);  // BI_RGB

    // The mask (rows of 8 bytes) marks exactly the fully transparent pixels.
    const int pixels = bmp + 40;
    // With the pixels at 62, the mask starts at 62 + 9216 = 9278, and its 384 bytes end exactly at
    // 9662.
    const int mask = pixels + 48 * 48 * 4;
    ASSERT_EQ(mask + 48 * 8, ico.size());
    int transparent = 0;
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 48; ++x) {
            const bool clear = static_cast<std::uint8_t>(ico[pixels + (y * 48 + x) * 4 + 3]) == 0;
            // The leftmost pixel is the highest bit: x = 10 is in byte 1 of the row, under 0x80 >>
            // 2 = 0x20. Pixels and mask store their rows in the same order, so y needs no flipping
            // for the comparison.
            const bool masked = (static_cast<std::uint8_t>(ico[mask + y * 8 + x / 8]) & (0x80 >> (x % 8))) != 0;
            ASSERT_EQ(masked, clear) << "pixel " << x << "," << y;
            transparent += clear;
        }
    }
    // An image all clear or all opaque would pass the loop with a matching mask, so both are ruled
    // out here.
    EXPECT_GT(transparent, 0);
    EXPECT_LT(transparent, 48 * 48);
}

TEST(IconDataTest, IconPhotoIsA223PixelRgbaPng)
{
    const QByteArray png = decode_icon(icon_photo_base64());
    // The signature (8 bytes) and the whole IHDR chunk (4 + 4 + 13 + 4) take 33 bytes, which
    // covers the offsets read below.
    ASSERT_GT(png.size(), 33);
    EXPECT_EQ(png.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.mid(12, 4), QByteArray("IHDR"));
    EXPECT_EQ(be32(png, 16), 223u);
    EXPECT_EQ(be32(png, 20), 223u);
    EXPECT_EQ(static_cast<int>(png[24]), 8);  // bits per channel
    EXPECT_EQ(static_cast<int>(png[25]), 6);  // RGB with alpha
}

TEST(IconDataTest, InvalidBase64DecodesToNothing)
{
    EXPECT_TRUE(decode_icon("not*base64!").isEmpty());
    EXPECT_TRUE(decode_icon("").isEmpty());
}

}  // namespace
}  // namespace venquil::gui
