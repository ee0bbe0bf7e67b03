# Quorvane PDF Editor
#   make run      set up, build and start the program
#   make test     set up, build and run every test
#   make install  install the program and its desktop entry (PREFIX=/usr/local)
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: all setup configure build test run bench install clean

all: build

setup:
	@scripts/setup.sh

configure: setup
	@cmake -S native -B $(BUILD) -DCMAKE_BUILD_TYPE=Release > /dev/null

# The program and every test suite (benchmarks are built by `make bench`).
build: configure
	@cmake --build $(BUILD) -j$(JOBS)

test: build
	@scripts/test.sh $(BUILD)

run: configure
	@cmake --build $(BUILD) -j$(JOBS) --target quorvane-pdf-editor
	@$(BUILD)/bin/quorvane-pdf-editor

install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)
	@if command -v update-desktop-database >/dev/null; then \
	  update-desktop-database -q $(DESTDIR)$(PREFIX)/share/applications || true; fi
	@if command -v gtk-update-icon-cache >/dev/null; then \
	  gtk-update-icon-cache -q -t $(DESTDIR)$(PREFIX)/share/icons/hicolor || true; fi

bench: configure
	@cmake --build $(BUILD) -j$(JOBS) --target benchmarks
	@$(BUILD)/bin/qv_benchmarks

clean:
	rm -rf $(BUILD)
