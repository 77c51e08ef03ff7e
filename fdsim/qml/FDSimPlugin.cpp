/*
 * Registers the simulator's output monitor and output view as QML types, version 1.0.
 */
#include "FDSimPlugin.h"

#include "SimOutputMonitor.h"
#include "SimOutputView.h"

#include <QtQml>

void FDSimPlugin::registerTypes(const char* uri)
{
    qmlRegisterType<SimOutputMonitor>(uri, 1, 0, "SimOutput");
    qmlRegisterType<SimOutputView>(uri, 1, 0, "SimOutputView");
}
