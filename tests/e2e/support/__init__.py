"""What the window tests and the window benchmarks share: the WebDriver
harness, the local service, the base cases, waits, recordings of the test
sound server's sinks and the zone's second device. Test scripts import this
package, never each other."""
