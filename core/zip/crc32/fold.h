// The CRC-32's folding, written once over the register width: core/zip/crc32.cpp includes
// it once for each width, having defined
//   BM_CRC32_FOLD_FUNCTION  the function's name,
//   BM_CRC32_FOLD_TARGET    the instruction sets it is built for,
//   BM_CRC32_FOLD_LANES     the register's operations (NarrowLanes, WideLanes there),
// which it undefines. (A template cannot take the target: a function built for fewer
// instruction sets cannot take in their operations.)
//
// Four registers hold four consecutive registers' worth of the data, so each moves four
// registers forward a step; then each is moved one register into the next, the last one's
// lanes into one lane, and the 16-byte tail and the reduction finish (finishFolding).
// `size` is a multiple of 16 and at least four registers.
#if !defined(BM_CRC32_FOLD_FUNCTION) || !defined(BM_CRC32_FOLD_TARGET) || !defined(BM_CRC32_FOLD_LANES)
#error "core/zip/crc32.cpp defines the function's name, target and register operations before it includes this"
#endif

BM_REALIGN_STACK __attribute__((target(BM_CRC32_FOLD_TARGET))) std::uint32_t BM_CRC32_FOLD_FUNCTION(
    std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
    using Lanes = BM_CRC32_FOLD_LANES;
    using Register = Lanes::Register;
    constexpr std::size_t kRegister = sizeof(Register);
    constexpr std::size_t kStep = 4 * kRegister;
    const Register kFour = Lanes::fourRegistersConstants();
    const Register kOne = Lanes::oneRegisterConstants();

    Register x1 = Lanes::withCrc(Lanes::load(data), crc);
    Register x2 = Lanes::load(data + kRegister);
    Register x3 = Lanes::load(data + 2 * kRegister);
    Register x4 = Lanes::load(data + 3 * kRegister);
    data += kStep;
    size -= kStep;
    while (size >= kStep) {
        x1 = Lanes::fold(x1, kFour, Lanes::load(data));
        x2 = Lanes::fold(x2, kFour, Lanes::load(data + kRegister));
        x3 = Lanes::fold(x3, kFour, Lanes::load(data + 2 * kRegister));
        x4 = Lanes::fold(x4, kFour, Lanes::load(data + 3 * kRegister));
        data += kStep;
        size -= kStep;
    }
    x1 = Lanes::fold(x1, kOne, x2);
    x1 = Lanes::fold(x1, kOne, x3);
    x1 = Lanes::fold(x1, kOne, x4);
    return finishFolding(Lanes::oneLane(x1), data, size);
}

#undef BM_CRC32_FOLD_FUNCTION
#undef BM_CRC32_FOLD_TARGET
#undef BM_CRC32_FOLD_LANES
