# Set-up and everyday commands. Every target installs what is missing first.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
RELEASE_BUILD ?= build-release
DEPS := cmake ninja-build g++ make libgtest-dev qt6-base-dev libqt6svg6 libgl-dev xvfb xauth time \
        clang-format help2man desktop-file-utils dpkg-dev file lintian

.PHONY: deps configure build test test-sanitize test-release run demo bench install package \
        check-package clean

deps:
	@missing=""; \
	for p in $(DEPS); do \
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
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(RELEASE_BUILD)
