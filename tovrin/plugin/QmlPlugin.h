#pragma once

#include <QQmlExtensionPlugin>

// The module's plugin object: registers the board model, the "FD" singleton and the media nodes.
class QmlPlugin : public QQmlExtensionPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QQmlExtensionInterface" FILE "QmlPlugin.json")
public:
    void registerTypes(const char* uri) override;
};
