# The two commands of the README, plus the benchmark and fuzzing entry points.
.PHONY: deps build asan demo test test-cpp test-web bench fuzz clean

JOBS ?= $(shell nproc)

deps:
	@bash scripts/install-deps.sh build

build: deps
	@cmake --preset dev >/dev/null
	@cmake --build --preset dev -j $(JOBS)

asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)

demo: build
	@bash scripts/demo.sh build/dev

test: test-cpp test-web

test-cpp: build asan
	ctest --preset dev
	ctest --preset asan
	@bash scripts/same-archives.sh build/dev build/asan

test-web: build
	@if [ -f web/package.json ]; then bash scripts/install-deps.sh web && $(MAKE) -C web test; fi

bench:
	@bash scripts/install-deps.sh build
	@bash bench/run.sh

fuzz:
	@bash scripts/install-deps.sh build fuzz
	@bash fuzz/run.sh $(FUZZ_SECONDS)

clean:
	rm -rf build
