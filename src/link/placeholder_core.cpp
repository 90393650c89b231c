// Keeps the core library non-empty until the link sources land.
namespace orvex { int core_library_anchor = 0; }
