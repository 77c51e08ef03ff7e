// Leak checker defaults of the sanitizer build, for mediahost and the test programs that run the
// inspector thread or the offscreen platform.
//
// A finished QThread drops the last reference to its thread data from the thread's own
// thread-local destructor, which runs after wait() has returned; a process that ends right then
// shows that block as leaked. Whole QThread objects that leak are still reported: they are
// allocated by their creator, not inside the QThread constructor. Qt's offscreen platform leaks a
// few blocks at exit. The object behind `Qt.application` is made on first use with no owner and
// never deleted; what hangs off it (its connections, its QML data) goes with it.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:QThread::QThread\n"
           "leak:libqoffscreen.so\n"
           "leak:QQmlGuiProvider::application\n";
}
