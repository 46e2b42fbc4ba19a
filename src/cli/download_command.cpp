#include "cli/download_command.h"

#include "catalog/book_places.h"
#include "cli/catalog_commands.h"
#include "cli/arguments.h"
#include "cli/interrupt.h"
#include "cli/service_setup.h"
#include "cli/terminal_front.h"
#include "core/task_pool.h"
#include "core/thread_it.h"
#include "core/ui_seam.h"
#include "downloads/downloader.h"
#include "downloads/history_store.h"
#include "downloads/resume_index.h"
#include "platform/os_info.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace venquil::cli {

namespace {

// As in the download list's 同时下载.
constexpr int kMaxTransfers = downloads::Downloader::kMostConcurrentTransfers;

// What a download command asks for, read and checked before anything is touched.
struct Request {
    QStringList links;
    QString folder;     // absolute
    QString save_path;  // -o, absolute; empty: a name from the title
    int transfers = downloads::Downloader::kConcurrentTransfers;
    bool tree = false;      // --tree: below folders after the catalog
    std::int64_t rate = 0;  // --limit-rate, bytes per second for all files together; 0: none
};

// A line of -i longer than this is no link; the input is refused rather than held.
constexpr qint64 kMaxLinkLine = 64 * 1024;

// The links of -i: FILE, or stdin for "-". A line is one link, as in the link box. Read a line
// at a time, so that memory follows the links, not the input (-i /dev/zero reads one line).
QStringList read_link_lines(const QString& source)
{
    QFile file;
    const bool opened = source == QLatin1String("-") ? file.open(stdin, QIODevice::ReadOnly)
                                                     : (file.setFileName(source), file.open(QIODevice::ReadOnly));
    const auto unreadable = [&] { return std::runtime_error(QStringLiteral("无法读取链接文件：%1").arg(source).toStdString()); };
    if (!opened)
        throw unreadable();
    QStringList links;
    for (qint64 number = 1;; ++number) {
        QByteArray line = file.readLine(kMaxLinkLine + 2);
        if (line.isEmpty())
            break;
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.size() > kMaxLinkLine)
            throw std::runtime_error(QStringLiteral("链接文件第 %1 行超过 64 KiB").arg(number).toStdString());
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString text = utf8.decode(line);
        if (utf8.hasError())
            throw std::runtime_error(QStringLiteral("链接文件第 %1 行不是 UTF-8 文本").arg(number).toStdString());
        if (!text.trimmed().isEmpty())
            links.push_back(text.trimmed());
    }
    if (file.error() != QFileDevice::NoError)
        throw unreadable();
    return links;
}

// A folder the files can be written to: made when missing; false when that fails or it
// takes no file.
bool writable_folder(const QString& folder)
{
    if (!QDir().mkpath(folder))
        return false;
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".venquil-cli-XXXXXX")));
    return probe.open();
}

Request read_request(const QStringList& args)
{
    const Arguments read = read_arguments(args, {"-d", "-i", "-o", "-j", "--limit-rate"}, {"-t", "--tree"});
    Request request;
    // As the link box reads them: a line is one link.
    request.links = downloads::link_lines(read.rest.join(QLatin1Char('\n')));
    request.tree = read.has(QStringLiteral("-t")) || read.has(QStringLiteral("--tree"));
    if (request.tree && read.has(QStringLiteral("-o")))
        throw UsageError{QStringLiteral("-o 与 --tree 不能同时使用")};
    if (read.has(QStringLiteral("-j"))) {
        bool number = false;
        request.transfers = read.value(QStringLiteral("-j")).toInt(&number);
        if (!number || request.transfers < 1 || request.transfers > kMaxTransfers)
            throw UsageError{QStringLiteral("-j 需要 1 到 %1 之间的数：%2").arg(kMaxTransfers).arg(read.value("-j"))};
    }
    if (read.has(QStringLiteral("--limit-rate"))) {
        const std::optional<std::int64_t> rate = read_rate(read.value(QStringLiteral("--limit-rate")));
        if (!rate)
            throw UsageError{QStringLiteral("--limit-rate 需要速度，如 500K 或 2M：%1").arg(read.value("--limit-rate"))};
        request.rate = *rate;
    }
    if (read.has(QStringLiteral("-i")))
        request.links += read_link_lines(read.value(QStringLiteral("-i")));
    else if (request.links.isEmpty())
        throw UsageError{QStringLiteral("缺少链接（LINK 或 -i FILE）")};
    if (request.links.isEmpty())
        throw std::runtime_error("没有要下载的链接");
    request.folder = QDir(read.has(QStringLiteral("-d")) ? read.value(QStringLiteral("-d")) : QStringLiteral("."))
                         .absolutePath();
    QString check = request.folder;
    if (read.has(QStringLiteral("-o"))) {
        if (request.links.size() != 1)
            throw UsageError{QStringLiteral("-o 只能用于一个链接，现有 %1 个").arg(request.links.size())};
        request.save_path = QDir(request.folder).absoluteFilePath(read.value(QStringLiteral("-o")));
        check = QFileInfo(request.save_path).absolutePath();
        // Only a regular file is replaced: a rename over a FIFO or a device would replace the node.
        const QFileInfo target(request.save_path);
        if (target.exists() && !target.isFile())
            throw std::runtime_error(QStringLiteral("不是普通文件，不能保存到这里：%1").arg(request.save_path).toStdString());
    }
    if (!writable_folder(check))
        throw std::runtime_error(QStringLiteral("无法写入文件夹：%1").arg(check).toStdString());
    return request;
}

// The terminal's width, or 0 when stderr is no terminal.
int terminal_columns()
{
    if (!isatty(STDERR_FILENO))
        return 0;
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

}  // namespace

int run_download(const QStringList& args)
{
    Request request;
    try {
        request = read_request(args);
    } catch (const std::runtime_error& bad_input) {
        print_err(QString::fromStdString(bad_input.what()));
        return kFailed;
    }
    const ServiceSetup setup = read_service_setup();
    // The catalog places the books, as in the window; without it nothing would be in order.
    std::optional<catalog::ResourceMap> tree;
    if (request.tree && !(tree = load_catalog(setup)))
        return kFailed;
    const std::optional<catalog::BookPlaces> places = tree ? std::make_optional<catalog::BookPlaces>(*tree) : std::nullopt;
    const std::string os_name = platform::os_name();
    const std::unique_ptr<token::TokenStore> tokens = make_token_store(os_name);

    net::Session session(setup.options);
    session.set_file_speed_limit(request.rate);
    core::UiSeam ui;
    TerminalFront front(request.folder, request.save_path, static_cast<std::size_t>(request.links.size()));
    downloads::TransferOptions options;
    options.resume_index = downloads::default_resume_index_path();
    options.history = downloads::default_history_path();
    // Before the downloader: its transfers run there. The process ends without destroying either.
    core::TaskPool transfer_pool(downloads::Downloader::kTransferThreads);
    downloads::Downloader downloader(session, setup.endpoints, *tokens, ui, front, os_name,
                                     [](std::function<void()> work) { core::thread_it(std::move(work)); },
                                     [&transfer_pool](std::function<void()> task) { transfer_pool.post(std::move(task)); },
                                     std::move(options));
    downloader.set_concurrent_transfers(request.transfers);
    if (places) {
        downloader.set_book_places([&places](const QString& link) { return places->place_of_link(link.toStdString()); });
        downloader.set_folder_tree(true, true);
    }
    before_interrupted_exit([&downloader] { downloader.flush_state(); });
    front.show_progress([&downloader] { return downloader.snapshot().rows; }, terminal_columns());
    core::thread_it([&downloader, links = request.links] { downloader.download(links); });
    QCoreApplication::exec();

    // Workers may still be inside the seam (the batch reports before its last box): the
    // process ends here without tearing down what they use, as the window's close does.
    const int status = front.status();
    downloader.flush_state();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace venquil::cli
