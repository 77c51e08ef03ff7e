// screen_grab out.png: saves what the X server of $DISPLAY shows on its screen.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2 || !app.primaryScreen()) {
        std::fputs("usage: screen_grab out.png (on an X display)\n", stderr);
        return 2;
    }
    return app.primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
