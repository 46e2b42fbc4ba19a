/*
 * Holds the help texts as fixed literals and picks one by the exact command name. Nothing is
 * computed from the commands' own code, so limits, defaults and exit statuses quoted here have to
 * be changed by hand together with the behaviour they describe. Adjacent literals are joined into
 * one text whose last line has no line break, unlike the lines before it.
 */
#include "cli/usage_text.h"

namespace venquil::cli {

QString usage_text(const QString& command)
{
    // <TAB> is spelled out for the reader; the text holds no tab character. Continuation lines are
    // indented with spaces to stay under their option's description.
    if (command == QLatin1String("download"))
        return QStringLiteral(
            "用法：venquil-cli download [-d DIR] [-i FILE|-] [-o FILE] [-j N] [-t] [--limit-rate RATE] [LINK...]\n"
            "下载教材链接（参数中的，和 FILE 或标准输入中每行一个的），与桌面程序的批量下载相同：\n"
            "以教材名称为文件名，可续传，已是最新的文件跳过。\n"
            "  -d DIR   保存到的文件夹（默认：当前文件夹，不存在时新建）\n"
            "  -i FILE  从 FILE 读取链接，- 表示标准输入\n"
            "  -o FILE  只有一个链接时，保存为 FILE\n"
            "  -j N     同时下载的文件数（1 到 16，默认 16）\n"
            "  --limit-rate RATE  所有文件合计的限速，字节/秒，可加 K、M、G（如 500K、2M；默认不限）\n"
            "  -t, --tree  按目录分文件夹：资源列表中的教材保存到 DIR/学段/学科/…/教材名称.pdf，\n"
            "              其余的直接保存到 DIR\n"
            "每个文件在标准输出留一行：完成<TAB>路径、已跳过<TAB>路径 或 失败<TAB>名称<TAB>原因。\n"
            "退出状态：0 全部完成，1 有文件失败或输入无法使用，2 用法错误，3 access_token 被拒绝，130 被中断。");
    if (command == QLatin1String("search"))
        return QStringLiteral(
            "用法：venquil-cli search WORDS... [--links] [--all]\n"
            "在资源列表中搜索教材，与桌面程序的搜索相同；每行一个：名称<TAB>路径<TAB>链接。\n"
            "  --links  只输出链接\n"
            "  --all    输出全部结果（默认最多 50 个）\n"
            "没有找到时退出状态为 1，最接近的教材名写到标准错误。");
    // The --links output is described as input for download -i -, so the two texts have to agree
    // on one link per line.
    if (command == QLatin1String("catalog"))
        return QStringLiteral(
            "用法：venquil-cli catalog [LEVEL...] [--links]\n"
            "列出资源列表中一级下面的条目（如 venquil-cli catalog 小学 数学）。\n"
            "  --links  输出这一级下面的教材的链接（与桌面程序的“添加本级全部教材”相同，顺序也相同），\n"
            "           可交给 venquil-cli download -i -");
    if (command == QLatin1String("token"))
        return QStringLiteral(
            "用法：venquil-cli token set | status | clear\n"
            "  set     从标准输入读取 access_token 并保存（Linux 上存入密钥环，Windows 上存入注册表）\n"
            "  status  说明是否已保存 access_token（不显示它）\n"
            "  clear   清除已保存的 access_token\n"
            "设置了环境变量 VENQUIL_ACCESS_TOKEN 时，下载用它代替已保存的 access_token。");
    // Reached for the empty name and equally for a name that matches none above, so a mistyped
    // command gets the program's text, not an empty one.
    return QStringLiteral(
        "用法：venquil-cli COMMAND [选项] [参数]\n"
        "在终端中下载 Venquil 教育资源平台的教材 PDF。\n"
        "\n"
        "命令：\n"
        "  download  下载链接\n"
        "  search    搜索教材\n"
        "  catalog   浏览资源列表\n"
        "  token     保存、查看或清除 access_token\n"
        "\n"
        "  --help     显示本说明后退出（venquil-cli COMMAND --help 显示命令的说明）\n"
        "  --version  显示版本后退出\n"
        "\n"
        "例：venquil-cli catalog 小学 数学 人教版 --links | venquil-cli download -d 数学 -i -");
}

}  // namespace venquil::cli
