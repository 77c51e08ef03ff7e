/*
 * Makes the simulated output and its view creatable in QML, as version 1.0.
 */
#include "FDSimPlugin.h"

#include "SimOutput.h"
#include "SimOutputView.h"

#include <QtQml>

void FDSimPlugin::registerTypes(const char* uri)
{
    qmlRegisterType<SimOutput>(uri, 1, 0, "SimOutput");
    qmlRegisterType<SimOutputView>(uri, 1, 0, "SimOutputView");
}
