test("warns", () => {});
