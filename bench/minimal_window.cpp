// The reference of the start-up benchmark: the least a Qt Widgets program with a window like the
// tool's does before its window is on screen. A main window titled "minimal" with a label, a
// text box and eight buttons, in the CJK font the tool uses.
#include <QApplication>
#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(13);
    QApplication::setFont(font);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("minimal"));
    auto* central = new QWidget(&window);
    auto* grid = new QGridLayout(central);
    grid->addWidget(new QLabel(QStringLiteral("资源下载工具"), central), 0, 0, 1, 4);
    grid->addWidget(new QPlainTextEdit(central), 1, 0, 1, 4);
    for (int i = 0; i < 8; ++i)
        grid->addWidget(new QPushButton(QStringLiteral("按钮 %1").arg(i + 1), central), 2 + i / 4, i % 4);
    window.setCentralWidget(central);
    window.show();
    return application.exec();
}
