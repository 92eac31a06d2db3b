// A build tree is not checked.
constexpr uint16_t kEscKey = 27;
