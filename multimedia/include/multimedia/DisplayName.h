// What a user calls an object of a QML scene: its objectName, else its id in the QML context it
// was made in; empty when it has neither.
#pragma once

#include <QString>

class QObject;

QString displayName(const QObject* object);
