// Holds the library until its first sources land.
namespace korvanel::interface::device_commands {}
