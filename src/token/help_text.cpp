#include "token/help_text.h"

#include <QStringList>

namespace venquil::token {

QString help_text(const QString& login_page)
{
    const QString rule(57, QLatin1Char('-'));
    // The snippet runs in the browser's console on a logged-in page of the platform: the login
    // keeps its session under a local-storage key containing ND_UC_AUTH, as JSON whose "value"
    // is JSON again.
    const QStringList lines{
        QStringLiteral("自2025年02月起，Venquil需要登录后才可获取教材，因此要使用本程序下载教材，您需要在平台内登录账号（如没有需注册），然后获得登录凭据（Access Token）。本程序仅保存该凭据至本地。"),
        QString(),
        QStringLiteral("获取方法如下："),
        QStringLiteral("请先在浏览器登录Venquil（") + login_page
            + QStringLiteral("），然后按 F12 或 Ctrl+Shift+I 或 右键-检查（审查元素），打开开发人员工具，点击“控制台（Console）”选项卡，在里面粘贴以下代码后回车（Enter）："),
        rule,
        QStringLiteral("(function () {"),
        QStringLiteral("    const key = Object.keys(localStorage).find((name) => name.includes(\"ND_UC_AUTH\"));"),
        QStringLiteral("    if (!key) {"),
        QStringLiteral("        console.error(\"未找到 Access Token，请确保已登录！\");"),
        QStringLiteral("        return;"),
        QStringLiteral("    }"),
        QStringLiteral("    const auth = JSON.parse(localStorage.getItem(key));"),
        QStringLiteral("    const token = JSON.parse(auth.value).access_token;"),
        QStringLiteral("    console.log(\"%cAccess Token: \", \"color: green; font-weight: bold\", token);"),
        QStringLiteral("})();"),
        rule,
        QStringLiteral("然后在控制台输出中即可看到 Access Token。将其复制后粘贴到本程序中。"),
    };
    return lines.join(QLatin1Char('\n'));
}

}  // namespace venquil::token
