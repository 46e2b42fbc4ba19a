#include "gui/window_front.h"

#include "core/dialogs.h"
#include "core/main_view.h"
#include "downloads/progress_refresh.h"
#include "gui/summary_text.h"

namespace venquil::gui {

QString WindowFront::choose_folder()
{
    dialogs_.information(QStringLiteral("提示"),
                         QStringLiteral("您选择了多个链接，将在选定的文件夹中使用教材名称作为文件名进行下载。"));
    return dialogs_.choose_folder();
}

QString WindowFront::choose_save_path(const QString& file_name)
{
    return dialogs_.choose_save_path(file_name, QStringLiteral(".pdf"),
                                     {QStringLiteral("PDF 文件 (*.pdf)"), QStringLiteral("所有文件 (*.*)")});
}

void WindowFront::set_idle(bool idle)
{
    view_.set_download_enabled(idle);
}

void WindowFront::progress(const downloads::ProgressFigures& figures)
{
    view_.set_progress(downloads::progress_percent(figures), downloads::progress_text(figures));
}

void WindowFront::batch_started()
{
    view_.open_download_list();
}

void WindowFront::unresolvable(const QStringList& links)
{
    dialogs_.warning(QStringLiteral("警告"), QStringLiteral("以下“行”无法解析：\n") + links.join(QLatin1Char('\n')));
}

// The files refused while the box or a token window is open wait, as 授权失败, for the token
// the user is giving (saving it starts every one of them again).
void WindowFront::token_refused()
{
    if (asking_for_token_ || view_.token_window_open())
        return;
    asking_for_token_ = true;
    dialogs_.error(QStringLiteral("授权失败"), QStringLiteral("access_token 可能已过期或无效，请重新设置后再试！"));
    view_.open_token_window();
    asking_for_token_ = false;
}

void WindowFront::batch_ended(const downloads::BatchSummary& summary)
{
    view_.set_progress(0.0, QStringLiteral("等待下载"));
    const SummaryBox box = summary_box(summary, windows_);
    // Its 打开文件夹 shows the folder the text names.
    dialogs_.summary(box.title, box.text, box.warning, summary_folder(summary, windows_));
}

}  // namespace venquil::gui
