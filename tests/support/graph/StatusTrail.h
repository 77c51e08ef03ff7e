#pragma once

#include <multimedia/MediaNode.h>

#include <QCoreApplication>
#include <QObject>

#include <string>
#include <utility>
#include <vector>

// The statuses a node went through, each with its errorString then, from the trail's making on.
class StatusTrail {
public:
    using Step = std::pair<int, std::string>;
    explicit StatusTrail(MediaNode* node)
        : connection_(QObject::connect(node, &MediaNode::statusChanged,
                                       [this, node] { steps_.emplace_back(node->status(), node->errorString().toStdString()); }))
    {
    }
    ~StatusTrail() { QObject::disconnect(connection_); }
    StatusTrail(const StatusTrail&) = delete;
    StatusTrail& operator=(const StatusTrail&) = delete;

    // What was told up to now: what other threads posted to this one so far is delivered first.
    std::vector<Step> steps()
    {
        QCoreApplication::sendPostedEvents();
        return steps_;
    }

private:
    std::vector<Step> steps_;
    QMetaObject::Connection connection_;
};

using Trail = std::vector<StatusTrail::Step>;
