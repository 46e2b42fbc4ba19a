/*
 * Reduces a text to the bare token or refuses it whole; characters inside the token are never
 * altered.
 */
#include "token/token_text.h"

namespace venquil::token {

std::optional<QString> accepted_token(const QString& text)
{
    // trimmed() removes every Unicode white-space character, the ideographic space included.
    QString token = text.trimmed();
    const QLatin1String label("Access Token:");
    // For example, "access token: abc" gives "abc", while the label alone leaves nothing and is
    // refused.
    if (token.startsWith(label, Qt::CaseInsensitive))
        token = token.mid(label.size()).trimmed();
    if (token.isEmpty())
        return std::nullopt;
    for (const QChar c : token) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return std::nullopt;
    }
    return token;
}

}  // namespace venquil::token
