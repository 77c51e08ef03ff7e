/*
 * Joins an HRESULT and a text into one message when the exception is built, and prints both parts
 * to QDebug.
 */
#include "multimedia/ComException.h"

#include <QDebug>

namespace {
QString hexCode(HRESULT hr)
{
    // The unsigned cast keeps a negative HRESULT at eight digits; S_FALSE becomes 0x00000001.
    return QStringLiteral("0x") + QString::number(static_cast<quint32>(hr), 16).rightJustified(8, QLatin1Char('0')).toUpper();
}
} // namespace

ComException::ComException(HRESULT hr, const char* text) : ComException(hr, QString::fromUtf8(text ? text : ""))
{
}

ComException::ComException(HRESULT hr, const QString& text)
    : hr_(hr), text_(text), what_((text + QStringLiteral(" (") + hexCode(hr) + QLatin1Char(')')).toStdString())
{
}

QDebug operator<<(QDebug debug, const ComException& e)
{
    QDebugStateSaver saver(debug);
    // quote() puts quotation marks around the QString text only; the code goes out as a plain C
    // string, unquoted.
    debug.nospace().quote() << "ComException(" << e.text() << ", " << hexCode(e.hr()).toLatin1().constData()
                            << ')';
    return debug;
}
