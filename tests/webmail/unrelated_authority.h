/*
 * A single PEM certificate kept as a header-only constant, so a test can hand it to a trust store
 * without reading a file. It lets a test trust some authority other than the one that issued the
 * local service's certificate, and then expect the connection to fail.
 */
#pragma once
// A certificate authority that signs nothing the tests meet: trusting it must not make
// the local service's certificate acceptable. A public certificate only; no key exists.

namespace kestro::testing {

// `inline constexpr` gives one shared definition in every file that includes the header. The
// adjacent literals join into one string that keeps the BEGIN and END lines, with a newline after
// each line, as PEM readers expect.
inline constexpr const char* UNRELATED_AUTHORITY_PEM =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIDSTCCAjGgAwIBAgIUP9aiukKFcWQeGHP4vL20PGxzSI4wDQYJKoZIhvcNAQEL\n"
    "BQAwMzExMC8GA1UEAwwoS2VzdHJvIHRlc3QgYXV0aG9yaXR5IHRoYXQgc2lnbnMg\n"
    "bm90aGluZzAgFw0yNjEyMTYxMDQyMTRaGA8yMTI2MTEyMjEwNDIxNFowMzExMC8G\n"
    "A1UEAwwoS2VzdHJvIHRlc3QgYXV0aG9yaXR5IHRoYXQgc2lnbnMgbm90aGluZzCC\n"
    "ASIwDQYJKoZIhvcNAQEBBQADggEPADCCAQoCggEBAO62dtYtab1ABRsVPi+cwrJo\n"
    "6W7IwOKqP4/Mpq8mVk6Z9XMY2xWs3EQvzKQTApb9lU0oDkLB4b3Mdpb8QYhlfqTg\n"
    "zgY4/WCZwB4gAk5ypQnZbcul2m0hDcKcFjYBTW3ZhApG902JsaSuNP+SLaAT4S2u\n"
    "es7wGyJb79uhBO+gTWKwQoJ1QMvwxFCopWgrC7klNbUq27g8BjcGwpqx84FoqF/U\n"
    "VWGBlnqdjjlg2OYc+3kQgXaAEhVQd9ulDkNO75bzN6TdsS5L9ERskUv01V8XLzxh\n"
    "scxTWePDyq2ytLhv4zrK3TDGeF4QaPNhSNYdt7cxefNxDY7k5dzYd/aJUKQWMu8C\n"
    "AwEAAaNTMFEwHQYDVR0OBBYEFL5ZA8IXzmu1d2bJaW06NiE8WnG5MB8GA1UdIwQY\n"
    "MBaAFL5ZA8IXzmu1d2bJaW06NiE8WnG5MA8GA1UdEwEB/wQFMAMBAf8wDQYJKoZI\n"
    "hvcNAQELBQADggEBACqrQ0/biSdWdEJX/79OTBoWlA5W6YAAwkbP95F8Vh4VIE39\n"
    "UJ4lfoeFXLjaQnzp23RC53jzQgYSsfZ6v8snnHD1rqu5NwLJ/gfZ4wGiyUxPVpd/\n"
    "/H3FfqR1W5QozjLrmeaVOWYHrhycfGypWkxIPLPCO+v/Z9alKxlVXcYnGPsbnGS9\n"
    "if3a4ZSDY1eD70CbKpY+IGhT/Pn5YM28IWe4RVT8qJbU4Yymo3MlBpa66pz8GURV\n"
    "WX9TRbd8OjxLHqvumX9gMTaOuqpeYR2j5x+ycM3pi2DpGaZj6oJfPIT1REUhx+Uo\n"
    "yvKn+C5i2xQH+RVSH7k0XpfUz8pEfB0oWFb3eMM=\n"
    "-----END CERTIFICATE-----\n"
    ;

}  // namespace kestro::testing
