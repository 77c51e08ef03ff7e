/*
 * Makes the board, capture and playout classes known to QML as version 1.0 of the module URI the
 * engine passes in. Boards, inputs and outputs are reached through the enumerator, while sources
 * and sinks can be declared directly.
 */
#include "QmlPlugin.h"

#include "board/FDBoard.h"
#include "board/FDBoardEnumerator.h"
#include "board/FDInput.h"
#include "board/FDOutput.h"
#include "capture/FDSource.h"
#include "capture/FDSourceQuad.h"
#include "playout/FDSink.h"

#include <QtQml>

namespace {

const QString kUncreatableReason = QStringLiteral("Use FD board enumeration");

// The engine owns the enumerator; its constructor enumerates the boards.
QObject* createEnumerator(QQmlEngine*, QJSEngine*) { return new FDBoardEnumerator(nullptr); }

} // namespace

void QmlPlugin::registerTypes(const char* uri)
{
    // Uncreatable types can still be named in QML, for properties and enums; declaring one reports
    // this reason.
    qmlRegisterUncreatableType<FDInput>(uri, 1, 0, "FDInput", kUncreatableReason);
    qmlRegisterUncreatableType<FDOutput>(uri, 1, 0, "FDOutput", kUncreatableReason);
    qmlRegisterUncreatableType<FDBoard>(uri, 1, 0, "FDBoard", kUncreatableReason);
    // The factory runs when QML first uses the singleton, not during registration.
    qmlRegisterSingletonType<FDBoardEnumerator>(uri, 1, 0, "FD", createEnumerator);
    qmlRegisterType<FDSource>(uri, 1, 0, "FDSource");
    qmlRegisterType<FDSourceQuad>(uri, 1, 0, "FDSourceQuad");
    qmlRegisterType<FDSink>(uri, 1, 0, "FDSink");
}
