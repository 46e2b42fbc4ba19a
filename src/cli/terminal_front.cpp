#include "cli/terminal_front.h"

#include "cli/arguments.h"
#include "downloads/file_names.h"

namespace venquil::cli {

QString TerminalFront::choose_save_path(const QString& file_name)
{
    return save_path_.isEmpty() ? downloads::join_folder(folder_, file_name, false) : save_path_;
}

void TerminalFront::token_refused()
{
    if (token_refused_)
        return;
    token_refused_ = true;
    print_err(QStringLiteral("授权失败：access_token 可能已过期或无效，请重新设置后再试！"));
    print_err(QStringLiteral("请用 “venquil-cli token set” 保存新的 access_token，或设置环境变量 VENQUIL_ACCESS_TOKEN。"));
}

}  // namespace venquil::cli
