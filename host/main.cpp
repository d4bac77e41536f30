// corvane_os: opens the main window.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Corvane"));
    window.setGeometry(40, 30, 1360, 880);
    window.show();
    return app.exec();
}
