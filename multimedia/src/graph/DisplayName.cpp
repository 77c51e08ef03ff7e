/*
 * Names an object for display by its objectName, else its QML id, else an empty string, also for
 * null.
 */
#include "multimedia/DisplayName.h"

#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>

QString displayName(const QObject* object)
{
    if (!object)
        return {};
    if (!object->objectName().isEmpty())
        return object->objectName();
    if (const QQmlContext* context = qmlContext(object))
        return context->nameForObject(const_cast<QObject*>(object));
    return {};
}
