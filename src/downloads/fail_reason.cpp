/*
 * Turns a FailReason into the Chinese words shown to the user, by one switch over its kind. Most
 * kinds map to fixed text; a few also draw on the status or detail carried with them, which the
 * other kinds ignore.
 */
#include "downloads/fail_reason.h"

namespace venquil::downloads {

QString reason_text(const FailReason& reason)
{
    // No default label, so a compiler that checks enum switches can point out a Failure added
    // without words here.
    switch (reason.kind) {
    case Failure::none:
        return {};
    case Failure::not_a_book_page:
        return QStringLiteral("不是教材页面");
    case Failure::book_not_found:
        return QStringLiteral("找不到这本教材");
    case Failure::no_answer:
        return QStringLiteral("服务器无响应");
    case Failure::status:
        // Status 503 gives "服务器返回 503".
        return QStringLiteral("服务器返回 %1").arg(reason.status);
    case Failure::disk_full:
        return QStringLiteral("磁盘空间不足");
    case Failure::folder_unwritable:
        return QStringLiteral("无法写入文件夹");
    case Failure::file_unwritable:
        return QStringLiteral("无法写入文件");
    case Failure::not_a_regular_file:
        return QStringLiteral("保存位置不是普通文件");
    case Failure::bad_save_path:
        return QStringLiteral("保存位置无效");
    case Failure::existing_not_pdf:
        return QStringLiteral("已有的文件不是 PDF，未替换");
    case Failure::token_refused:
        return QStringLiteral("授权失败");
    case Failure::not_whole:
        return QStringLiteral("服务器的回答不是完整的文件");
    case Failure::not_pdf:
        return QStringLiteral("服务器返回的不是 PDF 文件");
    case Failure::incomplete:
        return QStringLiteral("文件不完整");
    case Failure::cannot_connect:
        return QStringLiteral("无法连接服务器");
    case Failure::timeout:
        return QStringLiteral("服务器无响应（超时）");
    case Failure::connection_lost:
        return QStringLiteral("连接中断");
    case Failure::bad_certificate:
        return QStringLiteral("服务器证书无效");
    case Failure::no_secure_connection:
        return QStringLiteral("无法建立安全连接");
    case Failure::transfer_error:
        return QStringLiteral("下载出错");
    case Failure::folder_not_made:
        // A "%1" inside the folder's own name stays as it is, since arg runs only once on the
        // text.
        return QStringLiteral("无法新建文件夹“%1”").arg(reason.detail);
    case Failure::folder_blocked:
        return QStringLiteral("无法新建文件夹“%1”：已有同名文件").arg(reason.detail);
    case Failure::not_started:
        return QStringLiteral("未能开始下载");
    case Failure::program_fault:
        return QStringLiteral("程序出错");
    case Failure::earlier:
        // Already finished words, so they go out unchanged, with nothing added around them.
        return reason.detail;
    }
    // Reached only when kind holds a value outside the listed enumerators; without it the function
    // would end with no return value, which is undefined behaviour.
    return {};
}

}  // namespace venquil::downloads
