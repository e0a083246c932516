# Set-up and everyday commands. Every target installs what is missing first.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
RELEASE_BUILD ?= build-release
FUZZ_BUILD ?= build-fuzz
# Seconds each fuzz target runs for in `make fuzz`.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := integer_literal_fuzzer table_line_fuzzer spell_name_dictionary_fuzzer whole_run_fuzzer
DEPS := cmake ninja-build g++ make libgtest-dev qt6-base-dev libqt6svg6 libgl-dev xvfb xauth time \
        clang-format help2man desktop-file-utils dpkg-dev file lintian
# The fuzz targets need clang and its libFuzzer.
FUZZ_DEPS := clang libclang-rt-14-dev

.PHONY: deps fuzz-deps configure build test test-sanitize test-release fuzz run demo bench install \
        package check-package clean

deps:
	@$(MAKE) --no-print-directory install-packages PACKAGES="$(DEPS)"

fuzz-deps:
	@$(MAKE) --no-print-directory install-packages PACKAGES="$(DEPS) $(FUZZ_DEPS)"

.PHONY: install-packages
install-packages:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  sudo=""; [ "$$(id -u)" -eq 0 ] || sudo=sudo; \
	  echo "Installing:$$missing"; \
	  $$sudo apt-get update -q && $$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing; \
	fi

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZURERUZ_WERROR=ON

build: configure
	cmake --build $(BUILD)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure

test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZURERUZ_SANITIZE=ON \
	  -DZURERUZ_WERROR=ON
	cmake --build $(SANITIZE_BUILD)
	cd $(SANITIZE_BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure

test-release: deps
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZURERUZ_WERROR=ON
	cmake --build $(RELEASE_BUILD)
	cd $(RELEASE_BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure

# Builds the fuzz targets with clang and runs each for FUZZ_SECONDS from its
# seed corpus in fuzz/corpus/ (new inputs go to $(FUZZ_BUILD)/corpus/).
fuzz: fuzz-deps
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DZURERUZ_FUZZ=ON -DZURERUZ_TESTS=OFF -DZURERUZ_GUI=OFF
	cmake --build $(FUZZ_BUILD)
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t; \
	  echo "fuzzing $$t for $(FUZZ_SECONDS) s"; \
	  $(FUZZ_BUILD)/fuzz/$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=$(FUZZ_BUILD)/ $(FUZZ_BUILD)/corpus/$$t fuzz/corpus/$$t \
	    > $(FUZZ_BUILD)/$$t.log 2>&1 \
	    || { tail -n 60 $(FUZZ_BUILD)/$$t.log; echo "$$t found a fault"; exit 1; }; \
	  grep '^Done' $(FUZZ_BUILD)/$$t.log; \
	done

run: build
	$(BUILD)/ui/zureruz

demo: build
	cd examples && ../$(BUILD)/cli/zureruz-cli --old old.csv --new new.csv --dict spellcost.scp --patch -

bench: deps
	bench/run.sh

install: build
	cmake --install $(BUILD)

package: build
	cd $(BUILD) && cpack -G DEB

check-package: build
	packaging/check_package.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(RELEASE_BUILD) $(FUZZ_BUILD)
