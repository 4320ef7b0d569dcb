// Stand-in for the sound module when the FM engines are built alone: the
// port entries need only the instances and a lock that does nothing.
struct OpllState;
struct Y8950State;
struct SoundChips {
    OpllState* opll;
    Y8950State* audio;
};
struct SoundLockGuard {
    explicit SoundLockGuard(SoundChips&) {}
};
