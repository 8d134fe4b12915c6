// Example application: logs through the library's channels.
#include <tavik/version.h>
#include <tavik_core/utils/log.h>

using namespace tavik;

int main() {
    Log(LogChannel::Info, Format("tavik %s", GetVersionString()), __FILE__, __LINE__, true);
    return 0;
}
