#pragma once

#include "core/dialogs.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

#include <deque>
#include <functional>
#include <vector>

namespace venquil::test {

inline bool on_ui_thread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

struct Box {
    QString kind;  // "information", "warning", "error" or "question"
    QString title;
    QString text;
};

struct SaveQuestion {
    QString initial_name;
    QString suffix;
    QStringList filters;
};

// Answers dialogs from queues (an empty queue answers "cancelled") and records every box.
class ScriptedDialogs final : public core::Dialogs {
public:
    void information(const QString& title, const QString& text) override { record("information", title, text); }
    void warning(const QString& title, const QString& text) override { record("warning", title, text); }
    void error(const QString& title, const QString& text) override { record("error", title, text); }
    // Recorded as the information or warning box it is, with its folder.
    void summary(const QString& title, const QString& text, bool warning, const QString& folder) override
    {
        summary_folders.push_back(folder);
        record(warning ? "warning" : "information", title, text);
    }
    // Answers from answers (empty: the second button), recording the question as a box.
    bool question(const QString& title, const QString& text, const QString& accept, const QString& reject) override
    {
        record("question", title, text);
        questions.push_back({accept, reject});
        if (answers.empty())
            return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    QString choose_folder() override
    {
        check_thread();
        ++folder_questions;
        return take(folders);
    }
    QString choose_save_path(const QString& initial, const QString& suffix, const QStringList& filters) override
    {
        check_thread();
        save_questions.push_back({initial, suffix, filters});
        return take(save_paths);
    }

    std::vector<Box> boxes_titled(const QString& title) const
    {
        std::vector<Box> found;
        for (const Box& box : boxes)
            if (box.title == title)
                found.push_back(box);
        return found;
    }

    std::deque<QString> folders;
    std::deque<QString> save_paths;
    std::deque<bool> answers;
    std::vector<std::pair<QString, QString>> questions;  // the buttons of each question asked
    std::vector<Box> boxes;
    std::vector<QString> summary_folders;  // of each summary box, in order
    std::vector<SaveQuestion> save_questions;
    int folder_questions = 0;
    bool off_ui_thread = false;
    std::function<void(const Box&)> on_box;  // runs while the box is "open"

private:
    void check_thread() { off_ui_thread = off_ui_thread || !on_ui_thread(); }
    void record(const char* kind, const QString& title, const QString& text)
    {
        check_thread();
        boxes.push_back({QString::fromLatin1(kind), title, text});
        if (on_box)
            on_box(boxes.back());
    }
    static QString take(std::deque<QString>& queue)
    {
        if (queue.empty())
            return {};
        QString answer = queue.front();
        queue.pop_front();
        return answer;
    }
};

}  // namespace venquil::test
