#pragma once

#include <QString>

namespace venquil::token {

// The help window's 17 lines, joined by line breaks: how to read the access token from a
// logged-in browser session with a console snippet (lines 6 to 15).
QString help_text(const QString& login_page);

}  // namespace venquil::token
