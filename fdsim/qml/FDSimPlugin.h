// The QML module "FDSim": a window on the simulated board for scenes that run on it.
#pragma once

#include <QQmlExtensionPlugin>

class FDSimPlugin : public QQmlExtensionPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QQmlExtensionInterface_iid)
public:
    void registerTypes(const char* uri) override;
};
