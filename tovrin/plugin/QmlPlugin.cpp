#include "QmlPlugin.h"

#include "board/FDBoard.h"
#include "board/FDBoardEnumerator.h"
#include "board/FDInput.h"
#include "board/FDOutput.h"
#include "capture/FDSource.h"
#include "capture/FDSourceQuad.h"
#include "playout/FDSink.h"

#include <wincompat/MFAsync.h>

#include <QtQml>

namespace {

const QString kUncreatableReason = QStringLiteral("Use FD board enumeration");

// The engine owns the enumerator; its constructor enumerates the boards.
QObject* createEnumerator(QQmlEngine*, QJSEngine*) { return new FDBoardEnumerator(nullptr); }

} // namespace

void QmlPlugin::registerTypes(const char* uri)
{
    // The platform stays started while the plugin is loaded (Qt never unloads a QML plugin): every
    // work queue, session and board object made from QML needs it started.
    const HRESULT started = MFStartup(MF_VERSION);
    if (FAILED(started))
        qWarning("%s: MFStartup failed (0x%08X): no media object can be made", uri, unsigned(started));
    qmlRegisterUncreatableType<FDInput>(uri, 1, 0, "FDInput", kUncreatableReason);
    qmlRegisterUncreatableType<FDOutput>(uri, 1, 0, "FDOutput", kUncreatableReason);
    qmlRegisterUncreatableType<FDBoard>(uri, 1, 0, "FDBoard", kUncreatableReason);
    qmlRegisterSingletonType<FDBoardEnumerator>(uri, 1, 0, "FD", createEnumerator);
    qmlRegisterType<FDSource>(uri, 1, 0, "FDSource");
    qmlRegisterType<FDSourceQuad>(uri, 1, 0, "FDSourceQuad");
    qmlRegisterType<FDSink>(uri, 1, 0, "FDSink");
}
