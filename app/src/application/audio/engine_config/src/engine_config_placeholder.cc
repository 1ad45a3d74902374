// Holds the library until its first sources land.
namespace korvanel::engine_config {}
