/*
 * Carries signals from handler context to the event loop through one process-wide pipe. The
 * handlers go in only once the pipe and notifier exist, and come out before either is destroyed,
 * so the handler does not write to a closed descriptor.
 */
#include "SignalWatcher.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int pipeFds[2] = {-1, -1};

void onSignal(int signalNumber)
{
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Nothing can be done about a full pipe inside a handler; one byte already pending is enough.
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
}

void install(int signalNumber, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signalNumber, &action, nullptr);
}

} // namespace

SignalWatcher::SignalWatcher(QObject* parent) : QObject(parent)
{
    // On failure notifier stays null, which tells the destructor there is nothing to undo.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &SignalWatcher::readPipe);
    install(SIGINT, onSignal);
    install(SIGTERM, onSignal);
}

SignalWatcher::~SignalWatcher()
{
    if (!notifier)
        return;
    install(SIGINT, SIG_DFL);
    install(SIGTERM, SIG_DFL);
    delete notifier;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

void SignalWatcher::readPipe()
{
    unsigned char byte = 0;
    // Drains all pending bytes; the non-blocking read fails on an empty pipe and ends the loop.
    while (::read(pipeFds[0], &byte, 1) == 1)
        emit interrupted(byte);
}
