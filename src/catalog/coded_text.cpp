/*
 * Hands out views into strings the object itself holds, so a view must not outlive it.
 */
#include "catalog/coded_text.h"

#include "service/body_decoder.h"

namespace venquil::catalog {

CodedText::CodedText(std::string coded, std::string coding, std::uint64_t decoded_size)
    : coded_(std::move(coded)), coding_(std::move(coding)), decoded_size_(decoded_size)
{
}

std::optional<std::string_view> CodedText::text() const
{
    // Uncoded bytes are viewed in place, without a second copy.
    if (coding_.empty())
        return coded_.size() == decoded_size_ ? std::optional<std::string_view>(coded_) : std::nullopt;
    // A decode that returns nothing or the wrong size also uses up the flag: later calls give
    // nullopt without retrying.
    std::call_once(decode_once_, [this] {
        std::optional<std::string> text = service::decode_body(coding_, coded_, decoded_size_);
        good_ = text && text->size() == decoded_size_;
        if (good_)
            decoded_ = std::move(*text);
    });
    return good_ ? std::optional<std::string_view>(decoded_) : std::nullopt;
}

}  // namespace venquil::catalog
