// The QML module "Multimedia": the media graph, its nodes and pins, the frame grabber and the
// pattern source, and the items that show a graph's video and audio levels.
#pragma once

#include <QQmlExtensionPlugin>

class MultimediaPlugin : public QQmlExtensionPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QQmlExtensionInterface_iid)
public:
    void registerTypes(const char* uri) override;
};
