# Thin wrapper over CMake: `make run`, `make test`, `make bench`, `make fuzz`,
# `make install` (PREFIX, DESTDIR as usual), `make uninstall`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
# The end-to-end scenarios spend their time waiting on tmux and the program,
# not on a core: more of them run at once than there are cores.
TEST_JOBS  ?= $(shell echo $$(( $(JOBS) * 2 )))
CMAKE_GEN  := $(shell command -v ninja >/dev/null 2>&1 && echo -G Ninja)
PREFIX     ?= /usr/local
BINDIR     ?= $(PREFIX)/bin
MAN1DIR    ?= $(PREFIX)/share/man/man1
# udev reads its rules only where it was built to look; without its
# pkg-config file they go below PREFIX.
UDEVDIR    ?= $(or $(shell pkg-config --variable=udevdir udev 2>/dev/null),$(PREFIX)/lib/udev)
BASHCOMPDIR ?= $(PREFIX)/share/bash-completion/completions
ZSHCOMPDIR ?= $(PREFIX)/share/zsh/site-functions
DATADIR    ?= $(PREFIX)/share/wirelark
METAINFODIR ?= $(PREFIX)/share/metainfo

.PHONY: all build program run test unit asan bench fuzz format install uninstall clean

all: build

# A configure that failed (a library missing) leaves a cache behind that
# would pass for a configured tree: it goes, so the next run starts afresh.
$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_GEN) || { rm -f $@; exit 1; }

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Only the program: running it needs no test framework.
program: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target wirelark

run: program
	./$(BUILD)/wirelark $(ARGS)

# The tree's generator stays as first configured; only the tests are asked
# for. One run: the unit tests, the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer (label asan), the end-to-end scenarios (label e2e).
# The scenarios, which mostly wait, run while the unit tests build at a low
# priority; their report follows the build's.
test: $(BUILD)/CMakeCache.txt
	cmake -S . -B $(BUILD) -DWIRELARK_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS) --target e2e_programs
	rm -f $(BUILD)/e2e.status
	( cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS) -L e2e > e2e.log 2>&1; \
	  echo $$? > e2e.status ) & \
	nice -n 19 cmake --build $(BUILD) -j $(JOBS); built=$$?; wait; \
	cat $(BUILD)/e2e.log; [ $$built = 0 ] || exit 1; \
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS) -LE e2e; unit=$$?; \
	[ "$$(cat e2e.status)" = 0 ] || echo "the end-to-end scenarios failed: see their report above"; \
	[ $$unit = 0 ] && [ "$$(cat e2e.status)" = 0 ]

# The sanitized unit tests alone.
asan: $(BUILD)/CMakeCache.txt
	cmake -S . -B $(BUILD) -DWIRELARK_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS) --target wirelark_tests_sanitized
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS) -L asan

$(BENCH_BUILD)/CMakeCache.txt:
	cmake -S . -B $(BENCH_BUILD) $(CMAKE_GEN) -DWIRELARK_BENCH=ON -DCMAKE_BUILD_TYPE=Release \
	  || { rm -f $@; exit 1; }

bench: $(BENCH_BUILD)/CMakeCache.txt
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@for b in $(BENCH_BUILD)/bench_*; do [ -x "$$b" ] && "$$b"; done; true

FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
IHEX_FUZZ_SECONDS ?= 10

$(FUZZ_BUILD)/CMakeCache.txt:
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DWIRELARK_FUZZ=ON -DWIRELARK_TESTS=OFF \
	  || { rm -f $@; exit 1; }

# The corpus grows in the build tree; a failing input is left there as crash-*.
fuzz: $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target input_fuzz ihex_fuzz
	mkdir -p $(FUZZ_BUILD)/corpus $(FUZZ_BUILD)/ihex-corpus
	cd $(FUZZ_BUILD) && ./input_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	  -dict=$(CURDIR)/fuzz/input.dict corpus
	cd $(FUZZ_BUILD) && ./ihex_fuzz -max_total_time=$(IHEX_FUZZ_SECONDS) -print_final_stats=1 \
	  -dict=$(CURDIR)/fuzz/ihex.dict ihex-corpus

# The plugdev rule is not put in force: it goes beside the others for a
# bench without a seat to copy into /etc/udev/rules.d.
install: program
	cmake --build $(BUILD) -j $(JOBS) --target completion
	install -d "$(DESTDIR)$(BINDIR)" "$(DESTDIR)$(MAN1DIR)" "$(DESTDIR)$(UDEVDIR)/rules.d" \
	  "$(DESTDIR)$(BASHCOMPDIR)" "$(DESTDIR)$(ZSHCOMPDIR)" "$(DESTDIR)$(DATADIR)/udev" \
	  "$(DESTDIR)$(METAINFODIR)"
	install -m 755 $(BUILD)/wirelark "$(DESTDIR)$(BINDIR)/wirelark"
	install -m 644 $(BUILD)/wirelark.1 "$(DESTDIR)$(MAN1DIR)/wirelark.1"
	install -m 644 dist/udev/60-wirelark.rules dist/udev/61-wirelark-uaccess.rules \
	  "$(DESTDIR)$(UDEVDIR)/rules.d/"
	install -m 644 dist/udev/61-wirelark-plugdev.rules "$(DESTDIR)$(DATADIR)/udev/"
	install -m 644 $(BUILD)/wirelark.bash "$(DESTDIR)$(BASHCOMPDIR)/wirelark"
	install -m 644 $(BUILD)/_wirelark "$(DESTDIR)$(ZSHCOMPDIR)/_wirelark"
	install -m 644 dist/wirelark.metainfo.xml "$(DESTDIR)$(METAINFODIR)/"

uninstall:
	rm -f "$(DESTDIR)$(BINDIR)/wirelark" "$(DESTDIR)$(MAN1DIR)/wirelark.1" \
	  "$(DESTDIR)$(UDEVDIR)/rules.d/60-wirelark.rules" \
	  "$(DESTDIR)$(UDEVDIR)/rules.d/61-wirelark-uaccess.rules" \
	  "$(DESTDIR)$(DATADIR)/udev/61-wirelark-plugdev.rules" "$(DESTDIR)$(BASHCOMPDIR)/wirelark" \
	  "$(DESTDIR)$(ZSHCOMPDIR)/_wirelark" "$(DESTDIR)$(METAINFODIR)/wirelark.metainfo.xml"
	rmdir "$(DESTDIR)$(DATADIR)/udev" "$(DESTDIR)$(DATADIR)" 2>/dev/null || true

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
