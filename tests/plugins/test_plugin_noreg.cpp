// A plug-in without its registration entry: the loader must close it again.
extern "C" {
void Initialize() {}
}
