/*
 * Carries out the token command: one subcommand word picks storing, reporting or removing the
 * saved access_token. Wrong usage leaves as a thrown UsageError, while each operation ends in an
 * exit status, kAllWhole or kFailed. Only the answer of status goes through print_out; notices and
 * errors go through print_err, so a script can read the answer alone.
 */
#include "cli/token_command.h"

#include "cli/arguments.h"
#include "platform/os_info.h"
#include "token/token_store.h"
#include "token/token_text.h"

#include <QFile>

namespace venquil::cli {

namespace {

int set_token(const std::string& os_name)
{
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly)) {
        print_err(QStringLiteral("无法读取标准输入"));
        return kFailed;
    }
    // A token is one line; the rest of the input is not looked at.
    const QString text = QString::fromUtf8(input.readLine(64 * 1024));
    // readLine keeps the line break, so text may still end with one here; a longer line is cut at
    // 64 KiB.
    const std::optional<QString> token = token::accepted_token(text);
    if (!token) {
        print_err(QStringLiteral("标准输入中没有有效的 access_token"));
        return kFailed;
    }
    // The keyring may ask the user (to unlock it, to make a collection) or not answer at all.
    if (os_name == "Linux")
        print_err(QStringLiteral("正在等待系统密钥环…"));
    // Reached only with an accepted token, so rejected input leaves the stored one as it was.
    token::TokenStore tokens(os_name, token::system_persistence());
    if (!tokens.save_access_token_to_registry(token->toStdString())) {
        print_err(QStringLiteral("access_token 未能保存（系统的密钥环无法使用）"));
        return kFailed;
    }
    print_err(QStringLiteral("access_token 已保存"));
    return kAllWhole;
}

int token_status(const std::string& os_name)
{
    token::TokenStore tokens(os_name, token::system_persistence());
    tokens.load_access_token_from_registry();
    if (qEnvironmentVariableIsSet("VENQUIL_ACCESS_TOKEN"))
        print_err(QStringLiteral("注意：VENQUIL_ACCESS_TOKEN 已设置，下载时用它代替已保存的 access_token"));
    // No token gives kFailed, so a script can test the exit status without reading the text.
    if (!tokens.access_token()) {
        print_out(QStringLiteral("未保存"));
        return kFailed;
    }
    print_out(QStringLiteral("已保存"));
    return kAllWhole;
}

int clear_token(const std::string& os_name)
{
    // Where keeps_token says no, remove_system_token is not called and the command fails with the
    // same message.
    if (!token::keeps_token(os_name) || !token::remove_system_token()) {
        print_err(QStringLiteral("access_token 未能清除（系统的密钥环无法使用）"));
        return kFailed;
    }
    print_err(QStringLiteral("access_token 已清除"));
    return kAllWhole;
}

}  // namespace

int run_token(const QStringList& args)
{
    const Arguments read = read_arguments(args, {}, {});
    // Exactly one word may remain: for "set abc" the message names abc, the second word.
    if (read.rest.size() != 1)
        throw UsageError{read.rest.isEmpty() ? QStringLiteral("缺少 token 的子命令（set、status 或 clear）")
                                             : QStringLiteral("多余的参数 %1").arg(read.rest.at(1))};
    const std::string os_name = platform::os_name();
    const QString& action = read.rest.front();
    if (action == QLatin1String("set"))
        return set_token(os_name);
    if (action == QLatin1String("status"))
        return token_status(os_name);
    if (action == QLatin1String("clear"))
        return clear_token(os_name);
    throw UsageError{QStringLiteral("未知的 token 子命令 %1").arg(action)};
}

}  // namespace venquil::cli
